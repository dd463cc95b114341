/* Fog volume: the fog texture times the fog colour. */

#insert material_fp

uniform sampler2D u_ColorMap;
uniform float u_InverseLightFactor;

IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture(u_ColorMap, var_TexCoords) * var_Color;
	color.rgb *= u_InverseLightFactor;
	outputColor = color;
}
