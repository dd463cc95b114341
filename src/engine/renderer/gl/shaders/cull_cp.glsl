/* cull_cp.glsl: marks the surface commands of each world surface visible or culled for one view */

#insert common_cp

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

// The depth pyramid: each level holds the farthest depth of the texels below it.
uniform sampler2D depthImage;

struct SurfaceDescriptor {
	BoundingSphere boundingSphere;
	uint surfaceCommandIDs[MAX_SURFACE_COMMANDS];
};

layout(std430, binding = 1) readonly restrict buffer surfaceDescriptorsSSBO {
	SurfaceDescriptor surfaces[];
};

layout(std430, binding = 2) restrict buffer surfaceCommandsSSBO {
	SurfaceCommand surfaceCommands[];
};

layout(std430, binding = 5) restrict buffer portalSurfacesSSBO {
	PortalSurface portalSurfaces[];
};

#if defined(r_materialDebug)
layout(std430, binding = 10) writeonly restrict buffer debugSSBO {
	uvec4 debug[];
};
#endif

uniform uint u_Frame;
uniform uint u_ViewID;
uniform uint u_TotalDrawSurfs;
uniform uint u_SurfaceCommandsOffset;
uniform vec4 u_Frustum[6];
uniform bool u_UseFrustumCulling;
uniform bool u_UseOcclusionCulling;
uniform vec3 u_CameraPosition;
uniform mat4 u_ModelViewMatrix;
uniform uint u_FirstPortalGroup;
uniform uint u_TotalPortals;
uniform uint u_ViewWidth;
uniform uint u_ViewHeight;
uniform float u_P00;
uniform float u_P11;

// The far plane (the sixth) is never tested.
bool OutsideFrustum(const BoundingSphere sphere) {
	for (int i = 0; i < 5; i++) {
		if (dot(u_Frustum[i].xyz, sphere.origin) - u_Frustum[i].w < -sphere.radius) {
			return true;
		}
	}
	return false;
}

// The screen rectangle (min x, min y, max x, max y in normalised device coordinates) of a sphere
// in view space, the camera looking down -z; false when the sphere reaches the near plane.
bool ProjectSphere(const vec3 centre, const float radius, out vec4 rectangle) {
	const float depth = -centre.z;
	if (depth - radius < r_zNear) {
		return false;
	}

	const vec2 cx = vec2(centre.x, depth);
	const vec2 vx = vec2(sqrt(dot(cx, cx) - radius * radius), radius);
	const vec2 minX = mat2(vx.x, vx.y, -vx.y, vx.x) * cx;
	const vec2 maxX = mat2(vx.x, -vx.y, vx.y, vx.x) * cx;

	const vec2 cy = vec2(centre.y, depth);
	const vec2 vy = vec2(sqrt(dot(cy, cy) - radius * radius), radius);
	const vec2 minY = mat2(vy.x, vy.y, -vy.y, vy.x) * cy;
	const vec2 maxY = mat2(vy.x, -vy.y, vy.y, vy.x) * cy;

	rectangle = vec4(minX.x / minX.y * u_P00, minY.x / minY.y * u_P11, maxX.x / maxX.y * u_P00, maxY.x / maxY.y * u_P11);
	return true;
}

bool Occluded(const BoundingSphere sphere) {
	const vec3 centre = (u_ModelViewMatrix * vec4(sphere.origin, 1.0)).xyz;
	vec4 rectangle;
	if (!ProjectSphere(centre, sphere.radius, rectangle)) {
		return false;
	}

	// Texture space of the depth image, whose first row is the bottom of the view.
	rectangle = clamp(rectangle * 0.5 + 0.5, 0.0, 1.0);
	const vec2 viewSize = vec2(u_ViewWidth, u_ViewHeight);
	const vec2 size = clamp((rectangle.zw - rectangle.xy) * viewSize, vec2(1.0), viewSize);

	// At this level the rectangle spans at most one texel, so the 2 x 2 texels chosen by the half of
	// the centre texel cover it.
	const int maxLevel = textureQueryLevels(depthImage) - 1;
	const int level = clamp(int(ceil(log2(max(size.x, size.y)))), 0, maxLevel);
	// The level is taken in a loop so that every fetch has a level all invocations share: some
	// drivers (llvmpipe) fetch with one level for a whole batch of invocations.
	float farthest = 1.0;
	for (int i = 0; i <= maxLevel; i++) {
		if (i != level) {
			continue;
		}
		const ivec2 levelSize = textureSize(depthImage, i);
		const vec2 centreTexel = (rectangle.xy + rectangle.zw) * 0.5 * vec2(levelSize);
		const ivec2 first = clamp(ivec2(centreTexel), ivec2(0), levelSize - 1);
		const ivec2 step = ivec2(fract(centreTexel.x) < 0.5 ? -1 : 1, fract(centreTexel.y) < 0.5 ? -1 : 1);
		const ivec2 second = clamp(first + step, ivec2(0), levelSize - 1);
		farthest = max(max(texelFetch(depthImage, first, i).r, texelFetch(depthImage, ivec2(second.x, first.y), i).r),
		               max(texelFetch(depthImage, ivec2(first.x, second.y), i).r, texelFetch(depthImage, second, i).r));
	}
	const float nearestDepth = 1.0 + r_zNear / (centre.z + sphere.radius);
	return nearestDepth > farthest;
}

void CullPortal(const uint portalID) {
	const uint index = portalID + (MAX_VIEWS * u_Frame + u_ViewID) * u_TotalPortals;
	const BoundingSphere sphere = portalSurfaces[index].boundingSphere;
	const bool culled = u_UseFrustumCulling && OutsideFrustum(sphere);
	portalSurfaces[index].distance = culled ? -1.0 : distance(u_CameraPosition, sphere.origin);
}

void main() {
	const uint globalID = gl_GlobalInvocationID.x;

	if (gl_WorkGroupID.x >= u_FirstPortalGroup) {
		const uint portalID = globalID - 64u * u_FirstPortalGroup;
		if (portalID < u_TotalPortals) {
			CullPortal(portalID);
		}
		return;
	}

	if (globalID >= u_TotalDrawSurfs) {
		return;
	}

	const SurfaceDescriptor surface = surfaces[globalID];
	bool culled = u_UseFrustumCulling && OutsideFrustum(surface.boundingSphere);
	if (!culled && u_UseOcclusionCulling && u_ViewID == 0u) {
		culled = Occluded(surface.boundingSphere);
	}

	for (uint i = 0u; i < MAX_SURFACE_COMMANDS; i++) {
		const uint commandID = surface.surfaceCommandIDs[i];
		if (commandID == 0u) {
			break;
		}
		surfaceCommands[commandID - 1u + u_SurfaceCommandsOffset].enabled = !culled;
	}

#if defined(r_materialDebug)
	debug[globalID * 5u] = uvec4(culled ? 1u : 0u, u_ViewID, u_Frame, 0u);
	for (uint i = 0u; i < 4u && i * 4u < MAX_SURFACE_COMMANDS; i++) {
		uvec4 ids = uvec4(0u);
		for (uint j = 0u; j < 4u && i * 4u + j < MAX_SURFACE_COMMANDS; j++) {
			ids[j] = surface.surfaceCommandIDs[i * 4u + j];
		}
		debug[globalID * 5u + 1u + i] = ids;
	}
#endif
}
