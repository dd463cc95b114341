/* Fog volume: fog texture coordinates from the distance and depth planes. */

uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_Color;
uniform vec4 u_FogDistanceVector;
uniform vec4 u_FogDepthVector;
uniform float u_FogEyeT;
uniform float u_Time;

OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_Color;

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

#insert material_vp

void main() {
	SetMaterialDrawParameters();
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	SurfaceVertex(position, LB, color, texCoord, lmCoord, vec4(0.0), u_Color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;

	float s = dot(position.xyz, u_FogDistanceVector.xyz) + u_FogDistanceVector.w;
	float t = dot(position.xyz, u_FogDepthVector.xyz) + u_FogDepthVector.w;
	if (u_FogEyeT < 0.0) {
		/* The eye is outside the fog. */
		t = t < 1.0 ? 1.0 / 32.0 : 1.0 / 32.0 + 30.0 / 32.0 * t / (t - u_FogEyeT);
	} else {
		t = t < 0.0 ? 1.0 / 32.0 : 31.0 / 32.0;
	}
	var_TexCoords = vec2(s, t);
	var_Color = color;
}
