/* Shadow-map debug view: the unit quad scaled onto its box; its corners are the texture corners. */

uniform mat4 u_ModelViewProjectionMatrix;

IN vec3 attr_Position;

OUT(smooth) vec2 var_TexCoords;

void main() {
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
	var_TexCoords = attr_Position.xy;
}
