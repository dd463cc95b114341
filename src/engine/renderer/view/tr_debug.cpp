// Debug drawing of a view: the immediate debug batch and the overlays chosen by the r_show* cvars.
#include "renderer/view/tr_view.h"

void RB_RenderDebugUtils() {
    GLimp_LogComment("--- RB_RenderDebugUtils ---\n");
}
