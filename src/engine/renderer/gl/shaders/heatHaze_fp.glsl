/* Heat haze: the screen behind, shifted by the normal map. */

#insert material_fp

uniform sampler2D u_CurrentMap;

IN(smooth) vec2 var_TexCoords;
IN(smooth) float var_Deform;

DECLARE_OUTPUT(vec4)

#insert reliefMapping_fp

void main() {
	vec3 normal = NormalInTangentSpace(var_TexCoords);
	vec2 st = clamp(gl_FragCoord.xy / r_FBufSize + normal.xy * var_Deform, 0.0, 1.0);
	outputColor = texture(u_CurrentMap, st);
}
