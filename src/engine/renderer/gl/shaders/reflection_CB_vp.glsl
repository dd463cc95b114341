/* Reflection: a cube map along the reflected view ray. */

uniform mat4 u_TextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform float u_Time;
#if defined(r_showCubeProbes)
uniform vec3 u_CameraPosition;
#endif

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec3 var_Tangent;
OUT(smooth) vec3 var_Binormal;
OUT(smooth) vec3 var_Normal;

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

#insert material_vp

void main() {
	SetMaterialDrawParameters();
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	SurfaceVertex(position, LB, color, texCoord, lmCoord, vec4(1.0), vec4(0.0), u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;
#if defined(r_showCubeProbes)
	position.xyz -= u_CameraPosition;
#endif
	position = u_ModelMatrix * position;
	mat3 rotation = mat3(u_ModelMatrix);
	var_Position = position.xyz / position.w;
	var_Tangent = rotation * LB.tangent;
	var_Binormal = rotation * LB.binormal;
	var_Normal = rotation * LB.normal;
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
}
