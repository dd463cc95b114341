/* Liquid: fresnel mix of refraction and reflection, fog inside the liquid, and the specular
   term of the light grid. */

#insert material_fp

uniform sampler2D u_CurrentMap;
uniform sampler2D u_DepthMap;
uniform sampler2D u_PortalMap;
uniform sampler3D u_LightGrid1;
uniform sampler3D u_LightGrid2;
uniform vec3 u_ViewOrigin;
uniform float u_RefractionIndex;
uniform mat4 u_UnprojectMatrix;
uniform float u_FresnelPower;
uniform float u_FresnelScale;
uniform float u_FresnelBias;
uniform float u_FogDensity;
uniform vec3 u_FogColor;
uniform vec3 u_LightGridOrigin;
uniform vec3 u_LightGridScale;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

#insert reliefMapping_fp
#insert computeLight_fp

float Fresnel(in vec3 viewDir, in vec3 normal) {
	return clamp(u_FresnelBias + pow(1.0 - dot(viewDir, normal), u_FresnelPower) * u_FresnelScale, 0.0, 1.0);
}

void main() {
	vec3 viewDir = normalize(u_ViewOrigin - var_Position);
	mat3 tangentToWorldMatrix = mat3(var_Tangent, var_Binormal, var_Normal);
	if (gl_FrontFacing) {
		tangentToWorldMatrix = -tangentToWorldMatrix;
	}
	vec2 texScreen = gl_FragCoord.xy / r_FBufSize;
	vec2 texNormal = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	vec2 offset = ReliefTexOffset(texNormal, viewDir, tangentToWorldMatrix);
	texScreen += offset;
	texNormal += offset;
#endif
	vec3 normal = NormalInWorldSpace(texNormal, tangentToWorldMatrix);
	float fresnel = Fresnel(viewDir, normal);

#if defined(r_liquidMapping)
	vec3 refractColor = texture(u_CurrentMap, texScreen).rgb;
	vec3 reflectColor = texture(u_PortalMap, texScreen).rgb;
#else
	vec3 refractColor = vec3(0.7);
	vec3 reflectColor = vec3(0.7);
#endif
	vec4 color = vec4(mix(refractColor, reflectColor, fresnel), 1.0);

	if (u_FogDensity > 0.0) {
		float depth = texture(u_DepthMap, texScreen).x;
		vec4 scenePoint = u_UnprojectMatrix * vec4(gl_FragCoord.xy, depth, 1.0);
		float fogDistance = distance(scenePoint.xyz / scenePoint.w, var_Position);
		color.rgb = mix(u_FogColor, color.rgb, exp2(-abs(fogDistance * u_FogDensity)));
	}

	vec3 lightGridPos = (var_Position - u_LightGridOrigin) * u_LightGridScale;
	vec3 ambientColor, lightColor;
	ReadLightGrid(texture(u_LightGrid1, lightGridPos), ambientColor, lightColor);
	vec3 lightDir = normalize(texture(u_LightGrid2, lightGridPos).rgb - (128.0 / 255.0));
	/* A black diffuse colour leaves only the specular term. */
	computeDeluxeLight(lightDir, normal, viewDir, lightColor, vec4(0.0, 0.0, 0.0, 1.0), vec4(reflectColor, 1.0), color);

	outputColor = color;
}
