/* Shadow-map debug view: the stored distance in red. */

uniform sampler2D u_CurrentMap;

IN(smooth) vec2 var_TexCoords;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 moments = texture(u_CurrentMap, var_TexCoords);
#if defined(EVSM) && !defined(r_EVSMPostProcess)
	float distance = log(max(moments.b, 1e-30));
#else
	float distance = moments.r;
#endif
	outputColor = vec4(distance, 0.0, 0.0, 1.0);
}
