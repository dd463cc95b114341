/* Global fog over the whole view, from the scene depth. */

uniform sampler2D u_ColorMap;
uniform sampler2D u_DepthMap;
uniform mat4 u_UnprojectMatrix;
uniform float u_InverseLightFactor;
uniform vec4 u_Color;
uniform vec4 u_FogDistanceVector;

DECLARE_OUTPUT(vec4)

void main() {
	vec2 st = gl_FragCoord.xy / r_FBufSize;
	float depth = texture(u_DepthMap, st).r;
	vec4 position = u_UnprojectMatrix * vec4(gl_FragCoord.xy, depth, 1.0);
	position.xyz /= position.w;
	float s = dot(position.xyz, u_FogDistanceVector.xyz) + u_FogDistanceVector.w;
	vec4 fog = texture(u_ColorMap, vec2(s, 1.0));
	fog.rgb *= u_InverseLightFactor;
	outputColor = u_Color * fog;
}
