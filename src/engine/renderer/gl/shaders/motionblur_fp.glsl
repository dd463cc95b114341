/* Motion blur: six samples along the blur vector from the fragment's position, halving in weight. */

uniform sampler2D u_ColorMap;
uniform sampler2D u_DepthMap;
uniform vec3 u_blurVec;

DECLARE_OUTPUT(vec4)

void main() {
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	float depth = texture(u_DepthMap, st).r;
	if (depth >= 1.0) {
		outputColor = texture(u_ColorMap, st);
		return;
	}
	depth /= 1.0 - depth;
	vec3 start = vec3(2.0 * st - 1.0, 1.0) * depth;
	vec3 end = start + u_blurVec;
	vec4 sum = vec4(0.0);
	float total = 0.0;
	float weight = 1.0;
	for (int i = 0; i < 6; i++) {
		vec3 position = mix(start, end, 0.1 * float(i));
		position /= position.z;
		sum += weight * texture(u_ColorMap, 0.5 * position.xy + 0.5);
		total += weight;
		weight *= 0.5;
	}
	outputColor = sum / total;
}
