/* Forward lighting of one light: diffuse and specular under the light's attenuation maps, times
   the shadow test of its shadow map (ESM, VSM or EVSM). */

uniform sampler2D u_DiffuseMap;
uniform sampler2D u_MaterialMap;
uniform float u_AlphaThreshold;
uniform vec3 u_ViewOrigin;
uniform vec3 u_LightColor;
uniform float u_InverseLightFactor;
uniform float u_LightRadius;
uniform float u_LightScale;
uniform vec2 u_SpecularExponent;

#if defined(LIGHT_DIRECTIONAL)
uniform vec3 u_LightDir;
#else
uniform vec3 u_LightOrigin;
uniform sampler2D u_AttenuationMapXY;
uniform sampler2D u_AttenuationMapZ;
#endif

#if defined(USE_SHADOWING)
uniform float u_ShadowTexelSize;
uniform float u_ShadowBlur;
#if defined(LIGHT_DIRECTIONAL)
uniform mat4 u_ShadowMatrix[MAX_SHADOWMAPS];
uniform vec4 u_ShadowParallelSplitDistances;
uniform mat4 u_ViewMatrix;
uniform sampler2D u_ShadowMap0;
uniform sampler2D u_ShadowClipMap0;
#if defined(r_parallelShadowSplits_1) || defined(r_parallelShadowSplits_2) || defined(r_parallelShadowSplits_3) || defined(r_parallelShadowSplits_4)
uniform sampler2D u_ShadowMap1;
uniform sampler2D u_ShadowClipMap1;
#endif
#if defined(r_parallelShadowSplits_2) || defined(r_parallelShadowSplits_3) || defined(r_parallelShadowSplits_4)
uniform sampler2D u_ShadowMap2;
uniform sampler2D u_ShadowClipMap2;
#endif
#if defined(r_parallelShadowSplits_3) || defined(r_parallelShadowSplits_4)
uniform sampler2D u_ShadowMap3;
uniform sampler2D u_ShadowClipMap3;
#endif
#if defined(r_parallelShadowSplits_4)
uniform sampler2D u_ShadowMap4;
uniform sampler2D u_ShadowClipMap4;
#endif
#elif defined(LIGHT_PROJ)
uniform mat4 u_ShadowMatrix[MAX_SHADOWMAPS];
uniform sampler2D u_ShadowMap0;
uniform sampler2D u_ShadowClipMap0;
uniform sampler2D u_RandomMap;
#else
uniform samplerCube u_ShadowMap;
uniform samplerCube u_ShadowClipMap;
uniform sampler2D u_RandomMap;
#endif
#endif

IN(smooth) vec3 var_Position;
IN(smooth) vec4 var_ModelPosition;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_TexAttenuation;
IN(smooth) vec4 var_Color;
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

#insert reliefMapping_fp

#if defined(USE_SHADOWING)
const float shadowBias = 0.010;

/* The stored texel as moments; EVSM with post-processing stores only the distance. */
vec4 ShadowMoments(vec4 texel) {
#if defined(EVSM) && defined(r_EVSMPostProcess)
	float warped = 2.0 * texel.r - 1.0;
	float positive = exp(r_EVSMExponents.x * warped);
	float negative = -exp(-r_EVSMExponents.y * warped);
	return vec4(positive, positive * positive, negative, negative * negative);
#elif defined(VSM) && defined(VSM_CLAMP)
	return vec4(2.0 * (texel.rg - 0.5), 0.0, 0.0);
#else
	return texel;
#endif
}

#if defined(VSM) || defined(EVSM)
/* One-tailed Chebyshev bound of the occluders' distance distribution. */
float ChebyshevUpperBound(vec2 moments, float t, float minVariance) {
	if (t <= moments.x) {
		return 1.0;
	}
	float variance = max(moments.y - moments.x * moments.x, minVariance);
	float d = t - moments.x;
	float p = variance / (variance + d * d);
#if defined(r_lightBleedReduction)
	p = clamp((p - r_lightBleedReduction) / (1.0 - r_lightBleedReduction), 0.0, 1.0);
#endif
	return p;
}
#endif

float ShadowTest(vec4 moments, float vertexDistance) {
#if defined(ESM)
	if (vertexDistance > 1.0) {
		return 1.0;
	}
	return vertexDistance <= moments.r ? 1.0 : 0.0;
#elif defined(VSM)
	return ChebyshevUpperBound(moments.rg, vertexDistance, VSM_EPSILON);
#elif defined(EVSM)
	float warped = 2.0 * vertexDistance - 1.0;
	float positive = exp(r_EVSMExponents.x * warped);
	float negative = -exp(-r_EVSMExponents.y * warped);
	float positiveEpsilon = VSM_EPSILON * r_EVSMExponents.x * positive;
	float negativeEpsilon = VSM_EPSILON * r_EVSMExponents.y * negative;
	float bound1 = ChebyshevUpperBound(moments.xy, positive, positiveEpsilon * positiveEpsilon);
	float bound2 = ChebyshevUpperBound(moments.zw, negative, negativeEpsilon * negativeEpsilon);
	return min(bound1, bound2);
#else
	return 1.0;
#endif
}

/* Inverse lights darken only where the shadow map hides the surface and the clip map does not. */
float InverseShadowTest(float shadow, vec4 clipMoments, float vertexDistance) {
	if (u_LightScale >= 0.0) {
		return shadow;
	}
#if defined(ESM)
	return (1.0 - shadow) * (vertexDistance <= clipMoments.r ? 1.0 : 0.0);
#else
	return (1.0 - shadow) * (1.0 - ShadowTest(clipMoments, vertexDistance));
#endif
}

#if !defined(LIGHT_DIRECTIONAL)
vec3 RandomDisplacement(vec2 offset) {
	float r = fract(sin(dot(gl_FragCoord.xy + offset, vec2(12.9898, 78.233))) * 43758.5453);
	float angle = 2.0 * M_PI * r;
	return normalize(vec3(cos(angle), sin(angle), r));
}
#endif

float ComputeShadow(vec3 P) {
#if defined(LIGHT_DIRECTIONAL)
	float depth = -(u_ViewMatrix * vec4(P, 1.0)).z;
	vec4 shadowCoord;
	vec4 texel, clipTexel;
#if defined(r_parallelShadowSplits_4)
	const int maps = 5;
#elif defined(r_parallelShadowSplits_3)
	const int maps = 4;
#elif defined(r_parallelShadowSplits_2)
	const int maps = 3;
#elif defined(r_parallelShadowSplits_1)
	const int maps = 2;
#else
	const int maps = 1;
#endif
	int split = maps - 1;
	for (int i = maps - 2; i >= 0; i--) {
		if (depth < u_ShadowParallelSplitDistances[i]) {
			split = i;
		}
	}
	shadowCoord = u_ShadowMatrix[split] * vec4(P, 1.0);
	shadowCoord.xyz /= shadowCoord.w;
	if (split == 0) {
		texel = texture(u_ShadowMap0, shadowCoord.xy);
		clipTexel = texture(u_ShadowClipMap0, shadowCoord.xy);
	}
#if defined(r_parallelShadowSplits_1) || defined(r_parallelShadowSplits_2) || defined(r_parallelShadowSplits_3) || defined(r_parallelShadowSplits_4)
	if (split == 1) {
		texel = texture(u_ShadowMap1, shadowCoord.xy);
		clipTexel = texture(u_ShadowClipMap1, shadowCoord.xy);
	}
#endif
#if defined(r_parallelShadowSplits_2) || defined(r_parallelShadowSplits_3) || defined(r_parallelShadowSplits_4)
	if (split == 2) {
		texel = texture(u_ShadowMap2, shadowCoord.xy);
		clipTexel = texture(u_ShadowClipMap2, shadowCoord.xy);
	}
#endif
#if defined(r_parallelShadowSplits_3) || defined(r_parallelShadowSplits_4)
	if (split == 3) {
		texel = texture(u_ShadowMap3, shadowCoord.xy);
		clipTexel = texture(u_ShadowClipMap3, shadowCoord.xy);
	}
#endif
#if defined(r_parallelShadowSplits_4)
	if (split == 4) {
		texel = texture(u_ShadowMap4, shadowCoord.xy);
		clipTexel = texture(u_ShadowClipMap4, shadowCoord.xy);
	}
#endif
	float vertexDistance = shadowCoord.z - shadowBias;
	vec4 moments = ShadowMoments(texel);
	float shadow = InverseShadowTest(ShadowTest(moments, vertexDistance), ShadowMoments(clipTexel), vertexDistance);
#if defined(r_showParallelShadowSplits)
	const vec3 splitColors[5] = vec3[5](vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 0.0, 1.0), vec3(1.0, 1.0, 0.0), vec3(1.0, 0.0, 1.0));
	outputColor = vec4(split == maps - 1 ? splitColors[4] : splitColors[split], 1.0);
	return -1.0;
#endif
#else
	vec3 incident = P - u_LightOrigin;
	float vertexDistance = length(incident) / u_LightRadius - shadowBias;
#if defined(LIGHT_PROJ)
	vec4 shadowCoord = u_ShadowMatrix[0] * var_ModelPosition;
#endif
	vec4 moments = vec4(0.0), clipMoments = vec4(0.0);
#if defined(r_PCFSamples)
	float width = u_ShadowTexelSize * u_ShadowBlur;
#if !defined(LIGHT_PROJ)
	width *= length(incident);
	vec3 ray = normalize(incident);
	vec3 side = normalize(abs(ray.z) < 0.9 ? cross(ray, vec3(0.0, 0.0, 1.0)) : cross(ray, vec3(1.0, 0.0, 0.0)));
	vec3 up = cross(ray, side);
#endif
	int samples = int(r_PCFSamples);
	float shadow = 0.0;
	for (int i = 0; i < samples; i++) {
		for (int j = 0; j < samples; j++) {
			vec3 displacement = RandomDisplacement(vec2(i, j)) * width;
#if defined(LIGHT_PROJ)
			vec4 coord = shadowCoord;
			coord.xy += displacement.xy * coord.w;
			vec4 m = ShadowMoments(textureProj(u_ShadowMap0, coord.xyw));
			vec4 c = ShadowMoments(textureProj(u_ShadowClipMap0, coord.xyw));
#else
			vec3 direction = incident + side * displacement.x + up * displacement.y;
			vec4 m = ShadowMoments(texture(u_ShadowMap, direction));
			vec4 c = ShadowMoments(texture(u_ShadowClipMap, direction));
#endif
			shadow += InverseShadowTest(ShadowTest(m, vertexDistance), c, vertexDistance);
			moments += m;
		}
	}
	moments /= float(samples * samples);
	shadow /= float(samples * samples);
#else
#if defined(LIGHT_PROJ)
	moments = ShadowMoments(textureProj(u_ShadowMap0, shadowCoord.xyw));
	clipMoments = ShadowMoments(textureProj(u_ShadowClipMap0, shadowCoord.xyw));
#else
	moments = ShadowMoments(texture(u_ShadowMap, incident));
	clipMoments = ShadowMoments(texture(u_ShadowClipMap, incident));
#endif
	float shadow = InverseShadowTest(ShadowTest(moments, vertexDistance), clipMoments, vertexDistance);
#endif
#endif

#if defined(r_debugShadowMaps)
	outputColor = vec4(0.0, 0.0, 0.0, 1.0);
	if ((r_debugShadowMaps & 1) != 0) {
		outputColor.r = moments.r;
	}
	if ((r_debugShadowMaps & 2) != 0) {
		outputColor.g = abs(vertexDistance - moments.r);
	}
	if ((r_debugShadowMaps & 4) != 0) {
		outputColor.b = shadow;
	}
	return -1.0;
#endif
	return shadow;
}
#endif

void main() {
	vec3 P = var_Position;

#if defined(LIGHT_PROJ)
	/* Nothing beyond the light's reach, and no shadow lookup for it. */
	if (length(P - u_LightOrigin) / u_LightRadius >= 1.0) {
		discard;
		return;
	}
#endif

	float shadow = 1.0;
#if defined(USE_SHADOWING)
	shadow = ComputeShadow(P);
	if (shadow < 0.0) {
		/* A debug view wrote the output. */
		return;
	}
	if (shadow <= 0.0) {
		discard;
		return;
	}
#endif

#if defined(LIGHT_DIRECTIONAL)
	vec3 L = u_LightDir;
#else
	vec3 L = normalize(u_LightOrigin - P);
#endif
	vec3 V = normalize(u_ViewOrigin - P);
	mat3 tangentToWorldMatrix = mat3(var_Tangent, var_Binormal, var_Normal);
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, V, tangentToWorldMatrix);
#endif
	vec3 H = normalize(L + V);
	vec3 N = NormalInWorldSpace(texCoords, tangentToWorldMatrix);
	float NdotL = clamp(dot(N, L), 0.0, 1.0);

	vec4 diffuse = texture(u_DiffuseMap, texCoords);
	if (abs(diffuse.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}
	vec3 color = diffuse.rgb * u_LightColor * NdotL;
#if defined(r_specularMapping) && !defined(r_physicalMapping)
	vec4 material = texture(u_MaterialMap, texCoords);
	float NdotH = clamp(dot(N, H), 0.0, 1.0);
	color += u_LightColor * material.rgb * pow(NdotH, u_SpecularExponent.x * material.a + u_SpecularExponent.y) * r_SpecularScale;
#endif

#if defined(LIGHT_PROJ)
	vec3 attenuationXY = textureProj(u_AttenuationMapXY, var_TexAttenuation.xyw).rgb;
	vec3 attenuationZ = texture(u_AttenuationMapZ, vec2(var_TexAttenuation.z + 0.5, 0.0)).rgb;
	vec3 attenuation = attenuationXY * attenuationZ;
#elif defined(LIGHT_DIRECTIONAL)
	vec3 attenuation = vec3(1.0);
#else
	vec3 attenuationXY = texture(u_AttenuationMapXY, var_TexAttenuation.xy).rgb;
	vec3 attenuationZ = texture(u_AttenuationMapZ, vec2(var_TexAttenuation.z, 0.0)).rgb;
	vec3 attenuation = attenuationXY * attenuationZ;
#endif

	color *= attenuation * abs(u_LightScale) * u_InverseLightFactor * shadow * var_Color.rgb;
	if (u_LightScale < 0.0) {
		color = vec3(clamp((color.r + color.g + color.b) * 0.3333, 0.3, 0.7));
	}
	outputColor = vec4(color, 1.0);
}
