/* Normal maps and relief mapping. Normal maps use the +X -Y +Z convention; a map read as red,
   green, alpha also reads plain RGB maps, whose alpha is 1. */

uniform sampler2D u_NormalMap;
uniform vec3 u_NormalScale;

#if defined(USE_RELIEF_MAPPING)
#if !defined(USE_HEIGHTMAP_IN_NORMALMAP)
uniform sampler2D u_HeightMap;
#endif
uniform float u_ReliefDepthScale;
uniform float u_ReliefOffsetBias;
#endif

vec3 NormalInTangentSpace(vec2 texNormal) {
	vec3 normal;
#if defined(r_normalMapping)
#if defined(USE_HEIGHTMAP_IN_NORMALMAP)
	/* The alpha channel holds the height. */
	normal = texture(u_NormalMap, texNormal).rgb * 2.0 - 1.0;
#else
	vec4 texel = texture(u_NormalMap, texNormal);
	normal.x = texel.r * texel.a;
	normal.y = texel.g;
	normal.xy = normal.xy * 2.0 - 1.0;
	normal.z = sqrt(max(0.0, 1.0 - dot(normal.xy, normal.xy)));
#endif
	if (u_NormalScale.z != 0.0) {
		normal *= u_NormalScale;
	}
	normal.y = -normal.y;
#else
	normal = vec3(0.0, 0.0, 1.0);
#endif
	return normal;
}

vec3 NormalInWorldSpace(vec2 texNormal, mat3 tangentToWorldMatrix) {
	return normalize(tangentToWorldMatrix * NormalInTangentSpace(texNormal));
}

#if defined(USE_RELIEF_MAPPING)
float ReliefHeight(vec2 texCoords) {
#if defined(USE_HEIGHTMAP_IN_NORMALMAP)
	return texture(u_NormalMap, texCoords).a;
#else
	return texture(u_HeightMap, texCoords).g;
#endif
}

/* The texture-coordinate offset where the view ray meets the height field: a linear search
   of 16 steps, then 6 bisection steps. */
vec2 ReliefTexOffset(vec2 rayStartTexCoords, vec3 viewDir, mat3 tangentToWorldMatrix) {
	vec3 tangentViewDir = normalize(viewDir * tangentToWorldMatrix);
	vec2 displacement = tangentViewDir.xy * -u_ReliefDepthScale / tangentViewDir.z;
	float topDepth = 1.0 - u_ReliefOffsetBias;
	const int linearSearchSteps = 16;
	const int binarySearchSteps = 6;
	float depthStep = 1.0 / float(linearSearchSteps);
	float currentDepth = 0.0;
	float bestDepth = 1.0;
	for (int i = 0; i < linearSearchSteps - 1; ++i) {
		currentDepth += depthStep;
		float height = ReliefHeight(rayStartTexCoords + displacement * currentDepth);
		if (bestDepth > 0.996 && currentDepth >= topDepth - height) {
			bestDepth = currentDepth;
		}
	}
	currentDepth = bestDepth - depthStep;
	for (int i = 0; i < binarySearchSteps; ++i) {
		depthStep *= 0.5;
		float height = ReliefHeight(rayStartTexCoords + displacement * currentDepth);
		if (currentDepth >= topDepth - height) {
			bestDepth = currentDepth;
			currentDepth -= 2.0 * depthStep;
		}
		currentDepth += depthStep;
	}
	return bestDepth * displacement;
}
#endif
