/* Camera effects: map light factor, clamp, colour grading over four 16^3 tables, then gamma. */

uniform sampler2D u_CurrentMap;
#if defined(r_colorGrading)
uniform sampler3D u_ColorMap3D;
#endif
uniform vec4 u_ColorModulate;
uniform float u_LightFactor;
uniform float u_InverseGamma;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture(u_CurrentMap, gl_FragCoord.xy / r_FBufSize);
	color.rgb = clamp(color.rgb * u_LightFactor, 0.0, 1.0);
#if defined(r_colorGrading)
	// Weights that add up to nothing mean the view asked for no grading; it is shown ungraded rather
	// than black.
	if (dot(u_ColorModulate, vec4(1.0)) > 0.0) {
		// Sample texel centres; the four tables are stacked along the depth.
		vec3 st = color.rgb * (15.0 / 16.0) + 0.5 / 16.0;
		st.z *= 0.25;
		color.rgb = u_ColorModulate.x * texture(u_ColorMap3D, st).rgb
			+ u_ColorModulate.y * texture(u_ColorMap3D, st + vec3(0.0, 0.0, 0.25)).rgb
			+ u_ColorModulate.z * texture(u_ColorMap3D, st + vec3(0.0, 0.0, 0.5)).rgb
			+ u_ColorModulate.w * texture(u_ColorMap3D, st + vec3(0.0, 0.0, 0.75)).rgb;
	}
#endif
	color.rgb = pow(color.rgb, vec3(u_InverseGamma));
	outputColor = color;
}
