/* The bloom blur: seven binomial taps (1 6 15 20 15 6 1) / 64 along BLUR_AXIS, horizontal unless
   the file inserting this one (blurY) sets the axis first. */

#ifndef BLUR_AXIS
#define BLUR_AXIS vec2(1.0, 0.0)
#endif

uniform sampler2D u_ColorMap;
uniform float u_DeformMagnitude;
uniform vec2 u_TexScale;

DECLARE_OUTPUT(vec4)

// Bilinear taps by hand: the quarter targets carry the default (mipmapped, anisotropic) sampling, which
// would widen the kernel.
vec4 Tap(vec2 st) {
	ivec2 size = textureSize(u_ColorMap, 0);
	vec2 p = st * vec2(size) - 0.5;
	ivec2 i = ivec2(floor(p));
	vec2 f = p - floor(p);
	ivec2 top = size - 1;
	vec4 a = texelFetch(u_ColorMap, clamp(i, ivec2(0), top), 0);
	vec4 b = texelFetch(u_ColorMap, clamp(i + ivec2(1, 0), ivec2(0), top), 0);
	vec4 c = texelFetch(u_ColorMap, clamp(i + ivec2(0, 1), ivec2(0), top), 0);
	vec4 d = texelFetch(u_ColorMap, clamp(i + ivec2(1, 1), ivec2(0), top), 0);
	return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}

void main() {
	const float weights[7] = float[7](1.0, 6.0, 15.0, 20.0, 15.0, 6.0, 1.0);
	vec2 st = gl_FragCoord.xy * u_TexScale;
	vec2 step = BLUR_AXIS * u_TexScale * u_DeformMagnitude;
	vec4 sum = vec4(0.0);
	for (int i = 0; i < 7; i++) {
		sum += weights[i] * Tap(st + float(i - 3) * step);
	}
	outputColor = sum / 64.0;
}
