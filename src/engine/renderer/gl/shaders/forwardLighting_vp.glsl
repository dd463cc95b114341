/* Forward lighting of one light: world position and tangent frame, texture and attenuation
   coordinates. LIGHT_DIRECTIONAL and LIGHT_PROJ pick the kind; neither is an omni light. */

uniform mat4 u_TextureMatrix;
uniform mat4 u_LightAttenuationMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
uniform float u_Time;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec4 var_ModelPosition;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_TexAttenuation;
OUT(smooth) vec4 var_Color;
OUT(smooth) vec3 var_Tangent;
OUT(smooth) vec3 var_Binormal;
OUT(smooth) vec3 var_Normal;

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	SurfaceVertex(position, LB, color, texCoord, lmCoord, u_ColorModulate, u_Color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;

	var_ModelPosition = position;
	var_TexAttenuation = u_LightAttenuationMatrix * position;
	vec4 world = u_ModelMatrix * position;
	var_Position = world.xyz / world.w;
	mat3 rotation = mat3(u_ModelMatrix);
	var_Tangent = rotation * LB.tangent;
	var_Binormal = rotation * LB.binormal;
	var_Normal = rotation * LB.normal;
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
	var_Color = color;
}
