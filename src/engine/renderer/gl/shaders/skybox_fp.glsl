/* Sky box: the cube map, or a cloud layer on a sphere of radius 4096 at height u_CloudHeight. */

#insert material_fp

uniform samplerCube u_ColorMapCube;
uniform sampler2D u_CloudMap;
uniform mat4 u_TextureMatrix;
uniform float u_CloudHeight;
uniform bool u_UseCloudMap;
uniform float u_AlphaThreshold;
uniform float u_InverseLightFactor;

IN(smooth) vec3 var_Position;

DECLARE_OUTPUT(vec4)

const float radiusWorld = 4096.0;

void main() {
	vec4 color;
	if (!u_UseCloudMap) {
		color = texture(u_ColorMapCube, normalize(var_Position));
	} else {
		vec3 r = normalize(var_Position);
		float R = radiusWorld;
		float h = u_CloudHeight;
		float root = sqrt(r.z * r.z * R * R + 2.0 * r.x * r.x * R * h + r.x * r.x * h * h
			+ 2.0 * r.y * r.y * R * h + r.y * r.y * h * h + 2.0 * r.z * r.z * R * h + r.z * r.z * h * h);
		float s = 0.5 * dot(r, r) * (-2.0 * r.z * R + 2.0 * root);
		r *= s;
		r.z += R;
		r = normalize(r);
		vec2 st = vec2(acos(r.x), acos(r.y));
		color = texture(u_CloudMap, (u_TextureMatrix * vec4(st, 0.0, 1.0)).xy);
	}
	if (abs(color.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}
	color.rgb *= u_InverseLightFactor;
	outputColor = color;
}
