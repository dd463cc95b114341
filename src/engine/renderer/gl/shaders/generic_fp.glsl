/* Generic: texel, alpha test, times the vertex colour. */

#insert material_fp

uniform sampler2D u_ColorMap;
uniform float u_AlphaThreshold;
#if !defined(GENERIC_2D)
uniform float u_InverseLightFactor;
#endif
#if defined(USE_DEPTH_FADE)
uniform sampler2D u_DepthMap;
IN(smooth) vec2 var_FadeDepth;
#endif

IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture(u_ColorMap, var_TexCoords);
	if (abs(color.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}

#if defined(USE_DEPTH_FADE)
	float sceneDepth = texture(u_DepthMap, gl_FragCoord.xy / r_FBufSize).x;
	float fadeDepth = 0.5 * var_FadeDepth.x / var_FadeDepth.y + 0.5;
	color.a *= smoothstep(gl_FragCoord.z, fadeDepth, sceneDepth);
#endif

	color *= var_Color;

#if defined(GENERIC_2D)
	gl_FragDepth = 0.0;
#else
	color.rgb *= u_InverseLightFactor;
#if defined(r_showVertexColors)
	color = vec4(0.0);
#endif
#endif

#if defined(USE_MATERIAL_SYSTEM)
	// The material system's outlines and per-material tints.
	if (u_ShowTris) {
		color = vec4(0.0, 0.0, 1.0, 1.0);
	}
#if defined(r_showGlobalMaterials)
	else {
		color.rgb = u_MaterialColour;
	}
#endif
#endif

	outputColor = color;
}
