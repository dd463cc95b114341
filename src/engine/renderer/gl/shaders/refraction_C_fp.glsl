/* Refraction: the cube map along the refracted eye ray. No program of the set uses it. */

uniform samplerCube u_ColorMap;
uniform vec3 u_ViewOrigin;
uniform float u_RefractionIndex;

IN(smooth) vec3 var_Position;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 incident = normalize(var_Position - u_ViewOrigin);
	outputColor = texture(u_ColorMap, refract(incident, normalize(var_Normal), u_RefractionIndex));
}
