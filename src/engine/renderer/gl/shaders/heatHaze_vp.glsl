/* Heat haze: the amount of screen distortion, shrinking with the distance. */

uniform mat4 u_TextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform mat4 u_ModelViewMatrixTranspose;
uniform mat4 u_ProjectionMatrixTranspose;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
uniform float u_DeformMagnitude;
uniform float u_Time;

OUT(smooth) vec2 var_TexCoords;
OUT(smooth) float var_Deform;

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

	float z = dot(u_ModelViewMatrixTranspose[2], position);
	vec4 probe = vec4(1.0, 0.0, z, 1.0);
	float d1 = dot(u_ProjectionMatrixTranspose[0], probe);
	float d2 = dot(u_ProjectionMatrixTranspose[3], probe);
	var_Deform = min(d1 / max(d2, 1.0), 0.02) * u_DeformMagnitude;
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
}
