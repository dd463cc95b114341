/* Screen: the current frame at the fragment's screen position times the vertex colour. */

#insert material_fp

uniform sampler2D u_CurrentMap;

IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
	outputColor = texture(u_CurrentMap, gl_FragCoord.xy / r_FBufSize) * var_Color;
}
