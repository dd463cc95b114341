/* Sky box: the untransformed position is the direction into the sky. */

uniform mat4 u_ModelViewProjectionMatrix;

IN vec3 attr_Position;

OUT(smooth) vec3 var_Position;

#insert material_vp

void main() {
	SetMaterialDrawParameters();
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
	var_Position = attr_Position;
}
