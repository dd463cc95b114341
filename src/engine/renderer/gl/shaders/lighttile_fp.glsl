/* Light tiles: the numbers of the lights of one layer whose spheres reach into the tile's frustum
   between its nearest and farthest depth; 16 per tile and layer, 8 bits each. */

// The light buffer's records and light count, as the light-mapping program reads them.
#insert computeLight_fp

uniform sampler2D u_DepthMap;
uniform int u_lightLayer;
uniform mat4 u_ModelMatrix;
uniform vec3 u_zFar;

IN(flat) vec2 var_TilePosition;

DECLARE_OUTPUT(uvec4)

void main() {
	vec4 depth = texelFetch(u_DepthMap, ivec2(gl_FragCoord.xy), 0);
	vec2 p = var_TilePosition;
	vec3 bottomLeft = vec3(p + vec2(-r_tileStep.x, -r_tileStep.y), -1.0) * u_zFar;
	vec3 bottomRight = vec3(p + vec2(r_tileStep.x, -r_tileStep.y), -1.0) * u_zFar;
	vec3 topRight = vec3(p + vec2(r_tileStep.x, r_tileStep.y), -1.0) * u_zFar;
	vec3 topLeft = vec3(p + vec2(-r_tileStep.x, r_tileStep.y), -1.0) * u_zFar;
	// Outward normals: a light is outside when its centre lies a radius or more in front of a plane.
	vec4 planes[6];
	planes[0] = vec4(normalize(cross(bottomLeft, bottomRight)), 0.0);
	planes[1] = vec4(normalize(cross(bottomRight, topRight)), 0.0);
	planes[2] = vec4(normalize(cross(topRight, topLeft)), 0.0);
	planes[3] = vec4(normalize(cross(topLeft, bottomLeft)), 0.0);
	planes[4] = vec4(0.0, 0.0, 1.0, depth.y);
	planes[5] = vec4(0.0, 0.0, -1.0, -depth.x);

	uvec4 words = uvec4(0u);
	int stored = 0;
	for (int i = u_lightLayer; i < u_numLights && stored < 16; i += 4) {
		Light light = GetLight(i);
		vec3 centre = (u_ModelMatrix * vec4(light.center, 1.0)).xyz;
		float radius = max(2.0 * light.radius, 64.0);
		for (int k = 0; k < 6 && radius > 0.0; k++) {
			float d = dot(planes[k].xyz, centre) + planes[k].w;
			if (d >= radius) {
				radius = 0.0;
			} else if (d >= 0.0) {
				centre -= d * planes[k].xyz;
				radius = sqrt(radius * radius - d * d);
			}
		}
		if (radius > 0.0) {
			uint number = uint(i / 4 + 1);
			int slot = stored / 4;
			words[slot] = (words[slot] << 8u) | number;
			stored++;
		}
	}
	outputColor = words;
}
