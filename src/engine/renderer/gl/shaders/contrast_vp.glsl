/* contrast: a quad over the view port or the target. */

uniform mat4 u_ModelViewProjectionMatrix;

IN vec3 attr_Position;

void main() {
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
}
