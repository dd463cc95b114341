/* Light mapping: diffuse times the static light of the light map or the light grid, with
   deluxe directions, specular or physical materials, glow and the tiled dynamic lights. */

#insert material_fp

uniform sampler2D u_DiffuseMap;
uniform sampler2D u_MaterialMap;
uniform sampler2D u_GlowMap;
uniform float u_AlphaThreshold;
uniform vec3 u_ViewOrigin;
uniform float u_InverseLightFactor;

#if !defined(USE_BSP_SURFACE)
#define USE_MODEL_SURFACE
#endif
#if !defined(USE_GRID_LIGHTING)
#define USE_LIGHT_MAPPING
#endif

#if defined(USE_LIGHT_MAPPING)
uniform sampler2D u_LightMap;
#else
uniform sampler3D u_LightGrid1;
#endif
#if defined(USE_DELUXE_MAPPING)
uniform sampler2D u_DeluxeMap;
#endif
#if defined(USE_GRID_LIGHTING) || defined(USE_GRID_DELUXE_MAPPING)
uniform vec3 u_LightGridOrigin;
uniform vec3 u_LightGridScale;
#endif
#if defined(USE_GRID_DELUXE_MAPPING)
uniform sampler3D u_LightGrid2;
#endif

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec2 var_TexLight;
IN(smooth) vec4 var_Color;
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

#insert reliefMapping_fp
#insert computeLight_fp

void main() {
	vec3 viewDir = normalize(u_ViewOrigin - var_Position);
	mat3 tangentToWorldMatrix = mat3(var_Tangent, var_Binormal, var_Normal);
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, viewDir, tangentToWorldMatrix);
#endif

	vec4 diffuse = texture(u_DiffuseMap, texCoords) * var_Color;
	if (abs(diffuse.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}

	vec3 normal = NormalInWorldSpace(texCoords, tangentToWorldMatrix);

#if defined(r_specularMapping) || defined(r_physicalMapping)
	vec4 material = texture(u_MaterialMap, texCoords);
#else
	vec4 material = vec4(0.0, 0.0, 0.0, 1.0);
#endif

#if defined(USE_GRID_LIGHTING) || defined(USE_GRID_DELUXE_MAPPING)
	vec3 lightGridPos = (var_Position - u_LightGridOrigin) * u_LightGridScale;
#endif

#if defined(USE_DELUXE_MAPPING)
	vec3 lightDir = normalize(2.0 * texture(u_DeluxeMap, var_TexLight).rgb - 1.0);
#elif defined(USE_GRID_DELUXE_MAPPING)
	vec3 lightDir = normalize(texture(u_LightGrid2, lightGridPos).rgb - (128.0 / 255.0));
#endif

	vec4 color;
	vec3 ambientColor = vec3(0.0);
#if defined(USE_LIGHT_MAPPING)
	vec4 lightMapTexel = texture(u_LightMap, var_TexLight);
	vec3 lightColor = lightMapTexel.rgb;
	color = vec4(0.0, 0.0, 0.0, diffuse.a);
#else
	vec3 lightColor;
	ReadLightGrid(texture(u_LightGrid1, lightGridPos), ambientColor, lightColor);
	color = vec4(ambientColor * r_AmbientScale * diffuse.rgb, diffuse.a);
#endif

#if defined(USE_LIGHT_MAPPING) && defined(USE_DELUXE_MAPPING)
	/* Light maps have the cosine baked in. */
	lightColor /= clamp(dot(normalize(var_Normal), lightDir), 0.3, 1.0);
#endif

#if defined(USE_DELUXE_MAPPING) || defined(USE_GRID_DELUXE_MAPPING)
	computeDeluxeLight(lightDir, normal, viewDir, lightColor, diffuse, material, color);
#else
	computeLight(lightColor, diffuse, color);
#endif

#if defined(USE_TILED_LIGHTS)
	computeDynamicLights(var_Position, normal, viewDir, diffuse, material, color);
#endif

#if defined(USE_MODEL_SURFACE) && defined(USE_GRID_LIGHTING) && defined(r_rimLighting)
	float rim = pow(1.0 - clamp(dot(normal, viewDir), 0.0, 1.0), r_RimExponent);
	color.rgb += 0.7 * ambientColor * rim * rim * 0.2;
#endif

	if (u_InverseLightFactor > 0.0) {
		color.rgb *= u_InverseLightFactor;
	}
#if defined(r_glowMapping)
	vec3 glow = texture(u_GlowMap, texCoords).rgb;
	if (u_InverseLightFactor < 0.0) {
		glow *= -u_InverseLightFactor;
	}
	color.rgb += glow;
#endif

#if defined(r_showNormalMaps)
	color = vec4(normal * 0.5 + 0.5, 1.0);
#elif defined(r_showMaterialMaps)
	color = material;
#elif defined(r_showLightMaps) && defined(USE_LIGHT_MAPPING)
	color = lightMapTexel;
#elif defined(r_showDeluxeMaps) && defined(USE_DELUXE_MAPPING)
	color = texture(u_DeluxeMap, var_TexLight);
#elif defined(r_showReflectionMaps) && defined(USE_REFLECTIVE_SPECULAR)
	vec3 reflected = reflect(-viewDir, normal);
	color = vec4(mix(texture(u_EnvironmentMap0, reflected), texture(u_EnvironmentMap1, reflected), u_EnvironmentInterpolation).rgb, 1.0);
#elif defined(r_showVertexColors)
#if defined(USE_BSP_SURFACE)
	color = vec4(1.0) * var_Color;
#else
	color = vec4(0.0, 0.0, 0.0, diffuse.a);
#endif
#endif

#if defined(USE_MATERIAL_SYSTEM)
	// The material system's outlines and per-material tints.
	if (u_ShowTris) {
		color = vec4(0.0, 0.0, 1.0, 1.0);
	}
#if defined(r_showGlobalMaterials)
	else {
		color.rgb = u_MaterialColour + lightColor * u_MaterialColour;
	}
#endif
#endif

	outputColor = color;
}
