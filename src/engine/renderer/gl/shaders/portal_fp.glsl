/* Portal: the portal view with alpha growing with the view-space distance. */

uniform sampler2D u_CurrentMap;
uniform float u_InversePortalRange;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture(u_CurrentMap, var_TexCoords) * var_Color;
	color.a = clamp(length(var_Position) * u_InversePortalRange, 0.0, 1.0);
	outputColor = color;
}
