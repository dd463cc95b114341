/* Vertical blur. */

#define BLUR_AXIS vec2(0.0, 1.0)

#insert blurX_fp
