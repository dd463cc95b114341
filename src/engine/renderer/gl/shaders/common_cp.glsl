/* common_cp.glsl: the records the material system shares with its compute programs */

// Surface batches travel in a std140 block, two uvec2 to a uvec4.
#define SurfaceCommandBatch uvec4
#define UVEC2_FROM_UVEC4_ARRAY(array, index) ((index) % 2u == 0u ? array[(index) / 2u].xy : array[(index) / 2u].zw)

struct BoundingSphere {
	vec3 origin;
	float radius;
};

struct IndirectCompactCommand {
	uint count;
	uint firstIndex;
	uint baseInstance;
};

struct SurfaceCommand {
	bool enabled;
	IndirectCompactCommand drawCommand;
};

struct GLIndirectCommand {
	uint count;
	uint instanceCount;
	uint firstIndex;
	int baseVertex;
	uint baseInstance;
};

struct PortalSurface {
	BoundingSphere boundingSphere;
	uint drawSurfID;
	float distance;
	vec2 padding;
};

uint CounterIndex(uint material, uint frame, uint viewID) {
	return material + MAX_COMMAND_COUNTERS * (MAX_VIEWS * frame + viewID);
}
