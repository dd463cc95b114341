/* Reflection: the cube map along reflect(eye to surface, normal). */

#insert material_fp

uniform samplerCube u_ColorMapCube;
uniform vec3 u_ViewOrigin;
#if defined(r_showCubeProbes)
uniform float u_InverseLightFactor;
#endif

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

#insert reliefMapping_fp

void main() {
	vec3 viewDir = normalize(var_Position - u_ViewOrigin);
	mat3 tangentToWorldMatrix = mat3(var_Tangent, var_Binormal, var_Normal);
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, -viewDir, tangentToWorldMatrix);
#endif
	vec3 normal = NormalInWorldSpace(texCoords, tangentToWorldMatrix);
#if defined(r_showCubeProbes)
	outputColor = texture(u_ColorMapCube, normalize(var_Position)) * u_InverseLightFactor;
#else
	outputColor = texture(u_ColorMapCube, reflect(viewDir, normal));
#endif
}
