/* Bright pass at a quarter of the screen: four taps of the full-size frame, each keeping only what is
   brighter than luminance 0.71. */

uniform sampler2D u_ColorMap;
uniform float u_InverseLightFactor;

DECLARE_OUTPUT(vec4)

vec4 BrightTap(vec2 st) {
	vec4 color = texture(u_ColorMap, st);
	float luminance = dot(color.rgb, vec3(0.2125, 0.7154, 0.0721));
	return color * (max(luminance - 0.71, 0.0) / 0.29);
}

void main() {
	vec2 st = 4.0 * gl_FragCoord.xy / r_FBufSize;
	vec2 d = 1.0 / r_FBufSize;
	vec4 color = 0.25 * (BrightTap(st + vec2(-d.x, -d.y)) + BrightTap(st + vec2(d.x, -d.y))
		+ BrightTap(st + vec2(-d.x, d.y)) + BrightTap(st + vec2(d.x, d.y)));
	outputColor = vec4(color.rgb * u_InverseLightFactor, color.a);
}
