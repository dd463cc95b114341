/* Camera effects: map light factor, clamp, colour grading over four 16^3 tables, then gamma. Built
   with LIGHT_FACTOR_ONLY, the light factor and the clamp alone. */

uniform sampler2D u_CurrentMap;
#if defined(r_colorGrading) && !defined(LIGHT_FACTOR_ONLY)
uniform sampler3D u_ColorMap3D;
#endif
uniform vec4 u_ColorModulate;
uniform float u_LightFactor;
uniform float u_InverseGamma;

DECLARE_OUTPUT(vec4)

void main() {
	// The image has the window's size: the fragment's own texel, without filtering.
	vec4 color = texelFetch(u_CurrentMap, ivec2(gl_FragCoord.xy), 0);
	color.rgb = clamp(color.rgb * u_LightFactor, 0.0, 1.0);
#if !defined(LIGHT_FACTOR_ONLY)
#if defined(r_colorGrading)
	// Weights that add up to nothing mean the view asked for no grading; it is shown ungraded rather
	// than black. llvmpipe runs both sides of a branch, even one that follows a uniform, but it leaves
	// a loop once no lane goes on: the grading and the gamma are loops that stop after one pass with no lane on when
	// they change nothing, instead of sampling every slot.
	int slots = dot(u_ColorModulate, vec4(1.0)) > 0.0 ? 4 : 0;
	// Sample texel centres; the four tables are stacked along the depth. Slots without weight are not
	// sampled, and most views use one slot.
	vec3 st = color.rgb * (15.0 / 16.0) + 0.5 / 16.0;
	st.z *= 0.25;
	vec3 graded = vec3(0.0);
	for (int k = 0; k < slots; k++) {
		if (u_ColorModulate[k] != 0.0) {
			graded += u_ColorModulate[k] * textureLod(u_ColorMap3D, st + vec3(0.0, 0.0, 0.25 * float(k)), 0.0).rgb;
		}
	}
	if (slots > 0) color.rgb = graded;
#endif
	for (int g = u_InverseGamma != 1.0 ? 0 : 1; g < 1; g++) {
		color.rgb = pow(color.rgb, vec3(u_InverseGamma));
	}
#endif
	outputColor = color;
}
