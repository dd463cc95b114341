/* depthReduction_cp.glsl: builds one level of the depth pyramid, each texel the farthest depth below it */

#insert common_cp

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

uniform sampler2D depthTextureInitial;
layout(r32f, binding = 1) uniform readonly image2D depthImageIn;
layout(r32f, binding = 2) uniform writeonly image2D depthImageOut;

uniform uint u_ViewWidth;
uniform uint u_ViewHeight;
uniform bool u_InitialDepthLevel;

float FetchInput(const ivec2 position, const ivec2 size) {
	return imageLoad(depthImageIn, clamp(position, ivec2(0), size - 1)).r;
}

void main() {
	const uvec2 position = gl_GlobalInvocationID.xy;
	if (position.x >= u_ViewWidth || position.y >= u_ViewHeight) {
		return;
	}

	if (u_InitialDepthLevel) {
		const float depth = texelFetch(depthTextureInitial, ivec2(position), 0).r;
		imageStore(depthImageOut, ivec2(position), vec4(depth, 0.0, 0.0, 0.0));
		return;
	}

	const ivec2 inputSize = imageSize(depthImageIn);
	const ivec2 source = ivec2(position) * 2;
	float depth = max(max(FetchInput(source, inputSize), FetchInput(source + ivec2(1, 0), inputSize)),
	                  max(FetchInput(source + ivec2(0, 1), inputSize), FetchInput(source + ivec2(1, 1), inputSize)));

	// An odd input size leaves a column or row that only the last output texel can take.
	const bool extraColumn = (inputSize.x & 1) != 0 && position.x == u_ViewWidth - 1u;
	const bool extraRow = (inputSize.y & 1) != 0 && position.y == u_ViewHeight - 1u;
	if (extraColumn) {
		depth = max(depth, max(FetchInput(source + ivec2(2, 0), inputSize), FetchInput(source + ivec2(2, 1), inputSize)));
	}
	if (extraRow) {
		depth = max(depth, max(FetchInput(source + ivec2(0, 2), inputSize), FetchInput(source + ivec2(1, 2), inputSize)));
	}
	if (extraColumn && extraRow) {
		depth = max(depth, FetchInput(source + ivec2(2, 2), inputSize));
	}

	imageStore(depthImageOut, ivec2(position), vec4(depth, 0.0, 0.0, 0.0));
}
