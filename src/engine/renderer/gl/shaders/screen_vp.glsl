/* Screen: a quad over the screen. */

uniform mat4 u_ModelViewProjectionMatrix;

IN vec3 attr_Position;
IN vec4 attr_Color;

OUT(smooth) vec4 var_Color;

#insert material_vp

void main() {
	SetMaterialDrawParameters();
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
	var_Color = attr_Color;
}
