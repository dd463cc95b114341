/* material_vp.glsl: what the material-system variants add to their vertex programs */

// The fragment stage finds the surface's material through the draw parameters.
void SetMaterialDrawParameters() {
#if defined(USE_MATERIAL_SYSTEM) && defined(HAVE_ARB_shader_draw_parameters)
	in_drawID = drawID;
	in_baseInstance = baseInstance;
#endif
}
