/* processSurfaces_cp.glsl: compacts the enabled surface commands of one batch into indirect draws */

#insert common_cp

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 2) readonly restrict buffer surfaceCommandsSSBO {
	SurfaceCommand surfaceCommands[];
};

layout(std430, binding = 3) writeonly restrict buffer culledCommandsSSBO {
	GLIndirectCommand culledCommands[];
};

layout(std140, binding = 0) uniform ub_SurfaceBatches {
	SurfaceCommandBatch surfaceBatches[MAX_SURFACE_COMMAND_BATCHES / 2];
};

layout(binding = 4) uniform atomic_uint atomicCommandCounters[MAX_COMMAND_COUNTERS * MAX_VIEWFRAMES];

uniform uint u_Frame;
uniform uint u_ViewID;
uniform uint u_SurfaceCommandsOffset;

#if defined(HAVE_KHR_shader_subgroup_ballot) && defined(HAVE_KHR_shader_subgroup_arithmetic) && defined(HAVE_ARB_shader_atomic_counter_ops)
	#define SUBGROUP_COUNTERS
#endif

void AddCommand(const uint slot, const SurfaceCommand command, const uint block) {
	GLIndirectCommand indirect;
	indirect.count = command.drawCommand.count;
	indirect.instanceCount = 1u;
	indirect.firstIndex = command.drawCommand.firstIndex;
	indirect.baseVertex = 0;
	indirect.baseInstance = command.drawCommand.baseInstance;
	culledCommands[slot + block * 64u + u_SurfaceCommandsOffset] = indirect;
}

void main() {
	const uint globalID = gl_GlobalInvocationID.x;
	const uvec2 batch = UVEC2_FROM_UVEC4_ARRAY(surfaceBatches, gl_WorkGroupID.x);
	const uint counter = CounterIndex(batch.x, u_Frame, u_ViewID);
	const SurfaceCommand command = surfaceCommands[globalID + u_SurfaceCommandsOffset];

#if defined(SUBGROUP_COUNTERS)
	// One atomic per subgroup: the first lane adds the subgroup's total, each lane its prefix.
	const uint enabled = command.enabled ? 1u : 0u;
	const uint prefix = subgroupExclusiveAdd(enabled);
	const uint total = subgroupAdd(enabled);
	uint base = 0u;
	if (subgroupElect()) {
		base = atomicCounterAddARB(atomicCommandCounters[counter], total);
	}
	base = subgroupBroadcastFirst(base);
	if (command.enabled) {
		AddCommand(base + prefix, command, batch.y);
	}
#else
	if (command.enabled) {
		AddCommand(atomicCounterIncrement(atomicCommandCounters[counter]), command, batch.y);
	}
#endif
}
