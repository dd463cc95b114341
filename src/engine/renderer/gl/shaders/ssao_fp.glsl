/* Screen-space ambient occlusion from six pairs of gathered depth quads around the fragment. */

uniform sampler2D u_DepthMap;
uniform vec3 u_UnprojectionParams;
uniform vec3 u_zFar;

DECLARE_OUTPUT(vec4)

vec4 ViewDepth(vec4 depth) {
	return u_UnprojectionParams.x / (u_UnprojectionParams.y * depth - u_UnprojectionParams.z);
}

void main() {
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	float centre = texture(u_DepthMap, st).r;
	if (centre >= 1.0) {
		discard;
	}
	float z = ViewDepth(vec4(centre)).x;
	float spread = max(1.0, 100.0 / z);
	// Neighbouring pixels take the other offset of each pair, so the pattern alternates.
	bool odd = mod(floor(gl_FragCoord.x - gl_FragCoord.y), 2.0) == 1.0;
	const vec2 first[6] = vec2[6](vec2(0.5, 1.5), vec2(0.5, 4.5), vec2(4.5, -0.5), vec2(0.5, 7.5), vec2(6.5, 2.5), vec2(5.5, -3.5));
	const vec2 second[6] = vec2[6](vec2(1.5, -0.5), vec2(3.5, 2.5), vec2(2.5, -3.5), vec2(3.5, 5.5), vec2(7.5, -0.5), vec2(2.5, -6.5));
	float sumWeights = 0.0;
	float sumOcclusion = 0.0;
	for (int i = 0; i < 6; i++) {
		vec2 o = spread * (odd ? first[i] : second[i]);
		vec4 plus = ViewDepth(textureGather(u_DepthMap, st + o / r_FBufSize));
		vec4 minus = ViewDepth(textureGather(u_DepthMap, st - o / r_FBufSize)).zwxy;
		vec4 d1 = z - plus;
		vec4 d2 = z - minus;
		vec4 x = vec4(-0.5, 0.5, 0.5, -0.5) + o.x;
		vec4 y = vec4(0.5, 0.5, -0.5, -0.5) + o.y;
		vec4 weight = inversesqrt(x * x + y * y);
		vec4 dx = z * x * u_zFar.x;
		vec4 dy = z * y * u_zFar.y;
		vec4 delta2 = dx * dx + dy * dy;
		vec4 occlusion = 0.5 * (d1 * d2 - delta2) / (sqrt(d1 * d1 + delta2) * sqrt(d2 * d2 + delta2)) + 0.5;
		vec4 counts = step(0.0, d1 + d2) * step(d1, vec4(15.0)) * step(d2, vec4(15.0));
		sumWeights += dot(weight, counts);
		sumOcclusion += dot(weight * counts, occlusion);
	}
	// Without a single usable neighbour nothing occludes the fragment.
	float ao = sumWeights > 0.0 ? clamp(1.0 - sumOcclusion / sumWeights, 0.0, 1.0) : 1.0;
	outputColor = vec4(ao);
}
