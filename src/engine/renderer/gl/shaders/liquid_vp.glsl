/* Liquid: refraction and reflection of the screen, mixed by fresnel. */

uniform mat4 u_TextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;

IN vec3 attr_Position;
IN vec4 attr_TexCoord0;
IN vec4 attr_QTangent;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec3 var_Tangent;
OUT(smooth) vec3 var_Binormal;
OUT(smooth) vec3 var_Normal;

vec3 QuatTransVec(in vec4 quat, in vec3 vec) {
	vec3 tmp = 2.0 * cross(quat.xyz, vec);
	return vec + quat.w * tmp + cross(quat.xyz, tmp);
}

#insert material_vp

void main() {
	SetMaterialDrawParameters();
	vec4 position = vec4(attr_Position, 1.0);
	gl_Position = u_ModelViewProjectionMatrix * position;
	position = u_ModelMatrix * position;
	mat3 rotation = mat3(u_ModelMatrix);
	var_Position = position.xyz / position.w;
	var_Normal = rotation * QuatTransVec(attr_QTangent, vec3(0.0, 0.0, 1.0));
	var_Tangent = rotation * QuatTransVec(attr_QTangent, vec3(1.0, 0.0, 0.0)) * sign(attr_QTangent.w);
	var_Binormal = rotation * QuatTransVec(attr_QTangent, vec3(0.0, 1.0, 0.0));
	var_TexCoords = (u_TextureMatrix * vec4(attr_TexCoord0.xy, 0.0, 1.0)).xy;
}
