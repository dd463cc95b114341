/* Horizontal blur. */

#define BLUR_AXIS vec2(1.0, 0.0)

#insert blur_fp
