/* Dispersion: the eye ray reflected and refracted three times (one ray per colour channel) into a cube map.
   No program of the set uses it. */

uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;

IN vec3 attr_Position;
IN vec4 attr_QTangent;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec3 var_Normal;

vec3 QuatTransVec(in vec4 quat, in vec3 vec) {
	vec3 tmp = 2.0 * cross(quat.xyz, vec);
	return vec + quat.w * tmp + cross(quat.xyz, tmp);
}

void main() {
	vec4 position = vec4(attr_Position, 1.0);
	gl_Position = u_ModelViewProjectionMatrix * position;
	position = u_ModelMatrix * position;
	var_Position = position.xyz / position.w;
	var_Normal = mat3(u_ModelMatrix) * QuatTransVec(attr_QTangent, vec3(0.0, 0.0, 1.0));
}
