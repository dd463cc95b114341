/* Shadow fill: the caster's position as the fragment stage needs it (clip space over w for the
   sun, world space for omni and projective lights). */

uniform mat4 u_TextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_Color;
uniform float u_Time;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_Color;

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	SurfaceVertex(position, LB, color, texCoord, lmCoord, vec4(0.0), u_Color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;
#if defined(LIGHT_DIRECTIONAL)
	var_Position = gl_Position.xyz / gl_Position.w;
#else
	vec4 world = u_ModelMatrix * position;
	var_Position = world.xyz / world.w;
#endif
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
	var_Color = color;
}
