// Shared by the frame's files: a model entity's level of detail and the draw surfaces it adds to the view.
#pragma once

#include <functional>

#include "renderer/assets/model/tr_model.h"

// The level of detail of an MDV entity from its projected size (r_lodScale, r_lodBias).
int R_ComputeLOD(const trRefEntity_t* entity, const model_t* model);
// Adds the draw surfaces of an MDV, MD5 or IQM entity (the current entity of the view).
void R_AddModelSurfaces(trRefEntity_t* entity, model_t* model, bool personal);
using ModelSurfaceFunction = std::function<void(int* surface, shader_t* shader)>;
// Calls each with every surface the entity's model draws (its level of detail and buffers) and the
// shader chosen for it as the view chooses it (custom shader, skin, alternative shader).
void R_ForEachModelSurface(const trRefEntity_t* entity, model_t* model, const ModelSurfaceFunction& each);
