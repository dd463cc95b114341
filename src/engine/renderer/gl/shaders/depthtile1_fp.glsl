/* First depth reduction: one texel per 4 x 4 pixels holding (maximum, minimum, average, deviation) of the
   view depth; sky samples count only for the minimum. */

uniform sampler2D u_DepthMap;
uniform vec3 u_zFar;

DECLARE_OUTPUT(vec4)

float ViewDepth(float z) {
	float f = u_zFar.z;
	return (-r_zNear * f) / (2.0 * (f - r_zNear) * z - (2.0 * f - r_zNear));
}

void main() {
	vec2 centre = 4.0 * floor(gl_FragCoord.xy) + 2.0;
	float maximum = 0.0;
	float minimum = 99999.0;
	float sum = 0.0;
	float sum2 = 0.0;
	float count = 0.0;
	for (int j = 0; j < 4; j++) {
		for (int i = 0; i < 4; i++) {
			vec2 pixel = centre + vec2(float(i) - 1.5, float(j) - 1.5);
			float depth = texture(u_DepthMap, pixel / r_FBufSize).r;
			float z = ViewDepth(depth);
			minimum = min(minimum, z);
			if (depth < 1.0) {
				maximum = max(maximum, z);
				sum += z;
				sum2 += z * z;
				count += 1.0;
			}
		}
	}
	if (count == 0.0) {
		outputColor = vec4(99999.0, 99999.0, 99999.0, 0.0);
		return;
	}
	float average = sum / count;
	float deviation = sqrt(max(sum2 / count - average * average, 0.0));
	outputColor = vec4(maximum, minimum, average, deviation);
}
