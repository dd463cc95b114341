/* Light mapping: world and model surfaces with light maps or the light grid. */

uniform mat4 u_TextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
uniform float u_Time;

#if !defined(USE_BSP_SURFACE)
#define USE_MODEL_SURFACE
#endif

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec2 var_TexLight;
OUT(smooth) vec4 var_Color;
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
	SurfaceVertex(position, LB, color, texCoord, lmCoord, u_ColorModulate, u_Color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;

#if defined(USE_MODEL_SURFACE)
	position = u_ModelMatrix * position;
	mat3 rotation = mat3(u_ModelMatrix);
	LB.tangent = rotation * LB.tangent;
	LB.binormal = rotation * LB.binormal;
	LB.normal = rotation * LB.normal;
#endif
	var_Position = position.xyz / position.w;
	var_Tangent = LB.tangent;
	var_Binormal = LB.binormal;
	var_Normal = LB.normal;
	var_TexLight = lmCoord;
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
	var_Color = color;
}
