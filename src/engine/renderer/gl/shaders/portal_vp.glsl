/* Portal: the portal view, fading in with the distance. */

uniform mat4 u_ModelViewMatrix;
uniform mat4 u_ModelViewProjectionMatrix;

IN vec3 attr_Position;
IN vec4 attr_TexCoord0;
IN vec4 attr_Color;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_Color;

void main() {
	vec4 position = vec4(attr_Position, 1.0);
	gl_Position = u_ModelViewProjectionMatrix * position;
	var_Position = (u_ModelViewMatrix * position).xyz;
	var_TexCoords = attr_TexCoord0.xy;
	var_Color = attr_Color;
}
