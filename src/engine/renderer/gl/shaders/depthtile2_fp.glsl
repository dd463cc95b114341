/* Second depth reduction: one texel per 16 x 16 pixels from 4 x 4 texels of the first. */

uniform sampler2D u_DepthMap;

DECLARE_OUTPUT(vec4)

void main() {
	ivec2 size = textureSize(u_DepthMap, 0);
	vec2 centre = 16.0 * floor(gl_FragCoord.xy) + 8.0;
	vec4 result = vec4(0.0, 99999.0, 0.0, 0.0);
	float count = 0.0;
	for (int j = 0; j < 4; j++) {
		for (int i = 0; i < 4; i++) {
			vec2 pixel = centre + 16.0 * vec2(-0.375 + 0.25 * float(i), -0.375 + 0.25 * float(j));
			ivec2 texel = clamp(ivec2(floor(pixel / 4.0)), ivec2(0), size - 1);
			vec4 tile = texelFetch(u_DepthMap, texel, 0);
			if (tile.y < 99999.0) {
				result.x = max(result.x, tile.x);
				result.y = min(result.y, tile.y);
				result.z += tile.z;
				result.w += tile.w;
				count += 1.0;
			}
		}
	}
	if (count > 0.0) {
		result.zw /= count;
	}
	outputColor = result;
}
