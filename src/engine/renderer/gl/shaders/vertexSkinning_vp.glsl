/* Vertex fetch with GPU skinning: u_Bones holds a rotation quaternion and a translation with
   uniform scale per bone; each of the four bone factors packs a bone number and a weight. */

#if defined(USE_VERTEX_SKINNING)
IN vec4 attr_BoneFactors;

uniform vec4 u_Bones[2 * MAX_GLSL_BONES];

void VertexFetch(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord) {
	localBasis inLB;
	QTangentToLocalBasis(attr_QTangent, inLB);
	vec3 pos = vec3(0.0);
	LB.normal = vec3(0.0);
	LB.tangent = vec3(0.0);
	LB.binormal = vec3(0.0);
	for (int i = 0; i < 4; i++) {
		float f = attr_BoneFactors[i] / 256.0;
		float packedWeight = floor(f);
		float fraction = f - packedWeight;
		int index = int(fraction * 512.0);
		float weight = packedWeight / 255.0;
		vec4 quat = u_Bones[index];
		vec4 transScale = u_Bones[index + 1];
		pos += weight * (QuatTransVec(quat, attr_Position) * transScale.w + transScale.xyz);
		LB.normal += weight * QuatTransVec(quat, inLB.normal);
		LB.tangent += weight * QuatTransVec(quat, inLB.tangent);
		LB.binormal += weight * QuatTransVec(quat, inLB.binormal);
	}
	position = vec4(pos, 1.0);
	LB.normal = normalize(LB.normal);
	LB.tangent = normalize(LB.tangent);
	LB.binormal = normalize(LB.binormal);
	color = attr_Color;
	texCoord = attr_TexCoord0.xy;
	lmCoord = attr_TexCoord0.xy;
}
#endif
