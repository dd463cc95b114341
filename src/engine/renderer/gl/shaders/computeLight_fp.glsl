/* Lighting: the light grid, static and deluxe lights, and the tiled dynamic lights. */

uniform vec2 u_SpecularExponent;

#if defined(r_realtimeLighting) && defined(HAVE_ARB_uniform_buffer_object) && !defined(NO_DYNAMIC_LIGHTS)
#if r_realtimeLightingRenderer == 1
#define USE_TILED_LIGHTS
#endif
#endif

#if defined(USE_REFLECTIVE_SPECULAR)
uniform samplerCube u_EnvironmentMap0;
uniform samplerCube u_EnvironmentMap1;
uniform float u_EnvironmentInterpolation;
#endif

/* Alpha splits the texel's colour between ambient and directed light. */
void ReadLightGrid(in vec4 texel, out vec3 ambientColor, out vec3 lightColor) {
	ambientColor = 2.0 * texel.a * texel.rgb;
	lightColor = (2.0 - 2.0 * texel.a) * texel.rgb;
}

void computeLight(in vec3 lightColor, in vec4 diffuseColor, inout vec4 color) {
	color.rgb += lightColor.rgb * diffuseColor.rgb;
}

void computeDeluxeLight(in vec3 lightDir, in vec3 normal, in vec3 viewDir, in vec3 lightColor,
		in vec4 diffuseColor, in vec4 materialColor, inout vec4 color) {
	vec3 H = normalize(lightDir + viewDir);
	float NdotL = dot(normal, lightDir);
#if defined(r_halfLambertLighting) && !defined(USE_BSP_SURFACE)
	NdotL = NdotL * 0.5 + 0.5;
	NdotL *= NdotL;
#endif
	NdotL = clamp(NdotL, 0.0, 1.0);

#if defined(USE_PHYSICAL_MAPPING)
	float NdotH = clamp(dot(normal, H), 0.0, 1.0);
	float NdotV = clamp(dot(normal, viewDir), 0.0, 1.0);
	float roughness = materialColor.g;
	float metalness = materialColor.b;
	float alpha = roughness * roughness;
	float k = (roughness + 1.0) * (roughness + 1.0) / 8.0;
	float D = alpha / (NdotH * NdotH * (alpha * alpha - 1.0) + 1.0);
	D *= D;
	vec3 F0 = mix(vec3(0.04), diffuseColor.rgb, metalness);
	vec3 F = F0 + (1.0 - F0) * pow(1.0 - NdotH, 5.0);
	float G = NdotL / (NdotL * (1.0 - k) + k) * NdotV / (NdotV * (1.0 - k) + k);
	vec3 diffuseBRDF = NdotL * diffuseColor.rgb * (1.0 - metalness);
	vec3 specularBRDF = D * F * G / max(4.0 * NdotL * NdotV, 0.0001);
	color.rgb += (diffuseBRDF + specularBRDF) * lightColor * NdotL;
	color.a = mix(diffuseColor.a, 1.0, pow(1.0 - NdotV, 5.0));
#else
	vec4 material = materialColor;
#if defined(USE_REFLECTIVE_SPECULAR)
	vec3 reflected = reflect(-viewDir, normal);
	vec4 environment = mix(texture(u_EnvironmentMap0, reflected), texture(u_EnvironmentMap1, reflected), u_EnvironmentInterpolation);
	material.rgb *= environment.rgb;
#endif
	color.rgb += lightColor * NdotL * diffuseColor.rgb;
#if defined(r_specularMapping)
	float NdotH = clamp(dot(normal, H), 0.0, 1.0);
	color.rgb += lightColor * material.rgb * pow(NdotH, u_SpecularExponent.x * material.a + u_SpecularExponent.y) * r_SpecularScale;
#endif
#endif
}

/* A point light at distance d of radius r: t = 1 + 2.57 d / r, attenuation 1 / t^2. */
float PointLightAttenuation(in float distance, in float radius) {
	float t = 1.0 + 2.57 * distance / radius;
	return 1.0 / (t * t);
}

#if defined(USE_TILED_LIGHTS)
struct Light {
	vec3 center;
	float radius;
	vec3 color;
	float type;
	vec3 direction;
	float angle;
};

/* Each record is three vec4 (centre and radius, colour and type, direction and angle): the std140
   layout of an array of the struct, but one uniform for the driver to keep per program instead of six
   for each of the records. */
layout(std140) uniform u_Lights {
	vec4 lightVectors[3 * MAX_REF_LIGHTS];
};

Light GetLight(in int index) {
	vec4 a = lightVectors[3 * index];
	vec4 b = lightVectors[3 * index + 1];
	vec4 c = lightVectors[3 * index + 2];
	return Light(a.xyz, a.w, b.xyz, b.w, c.xyz, c.w);
}

uniform usampler3D u_LightTiles;
uniform int u_numLights;

const int lightLayers = MAX_REF_LIGHTS / 256;

void computeDynamicLight(in Light light, in vec3 position, in vec3 normal, in vec3 viewDir,
		in vec4 diffuse, in vec4 material, inout vec4 color) {
	vec3 L;
	float attenuation;
	if (light.type < 1.5) {
		L = light.center - position;
		attenuation = PointLightAttenuation(length(L), light.radius);
		L = normalize(L);
		if (light.type > 0.5 && dot(L, light.direction) <= light.angle) {
			attenuation = 0.0;
		}
	} else {
		L = light.direction;
		attenuation = 1.0;
	}
	computeDeluxeLight(L, normal, viewDir, light.color * attenuation * attenuation, diffuse, material, color);
}

/* Light numbers are 8 bits each, four to a word, 16 to a layer; 0 ends a layer. */
void computeDynamicLights(in vec3 position, in vec3 normal, in vec3 viewDir, in vec4 diffuse,
		in vec4 material, inout vec4 color) {
	// Without lights the tiles are not built for the view and hold nothing of it.
	if (u_numLights == 0) {
		return;
	}
	vec2 tile = floor(gl_FragCoord.xy / float(TILE_SIZE)) + 0.5;
	for (int layer = 0; layer < lightLayers; ++layer) {
		uvec4 words = texture(u_LightTiles, vec3(tile * r_tileStep, (float(layer) + 0.5) / float(lightLayers)));
		for (int k = 0; k < 16; ++k) {
			uint number = (words[k / 4] >> (8 * (k % 4))) & 0xFFu;
			if (number == 0u) {
				break;
			}
			int index = (int(number) - 1) * lightLayers + layer;
			computeDynamicLight(GetLight(index), position, normal, viewDir, diffuse, material, color);
		}
	}
}
#endif
