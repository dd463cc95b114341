/* Vertex fetch: the shared attributes, the tangent frame from a QTangent and the plain fetch. */

IN vec3 attr_Position;
IN vec4 attr_TexCoord0;
IN vec4 attr_QTangent;
IN vec4 attr_Color;

struct localBasis {
	vec3 normal;
	vec3 tangent;
	vec3 binormal;
};

vec3 QuatTransVec(in vec4 quat, in vec3 vec) {
	vec3 tmp = 2.0 * cross(quat.xyz, vec);
	return vec + quat.w * tmp + cross(quat.xyz, tmp);
}

void QTangentToLocalBasis(in vec4 qtangent, out localBasis LB) {
	LB.normal = QuatTransVec(qtangent, vec3(0.0, 0.0, 1.0));
	LB.tangent = QuatTransVec(qtangent, vec3(1.0, 0.0, 0.0)) * sign(qtangent.w);
	LB.binormal = QuatTransVec(qtangent, vec3(0.0, 1.0, 0.0));
}

/* Defined by exactly one of the three fetch libraries, and by the deform program. */
void VertexFetch(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord);
void DeformVertex(inout vec4 pos, inout vec3 normal, inout vec2 st, inout vec4 color, in float time);

/* The vertex of a surface program: fetched, coloured (vertex colour * modulate + add) and deformed. */
void SurfaceVertex(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord,
		in vec4 colorModulate, in vec4 colorAdd, in float time) {
	VertexFetch(position, LB, color, texCoord, lmCoord);
	color = color * colorModulate + colorAdd;
	DeformVertex(position, LB.normal, texCoord, color, time);
}

#if !defined(USE_VERTEX_SKINNING) && !defined(USE_VERTEX_ANIMATION)
void VertexFetch(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord) {
	position = vec4(attr_Position, 1.0);
	QTangentToLocalBasis(attr_QTangent, LB);
	color = attr_Color;
	texCoord = attr_TexCoord0.xy;
	lmCoord = attr_TexCoord0.zw;
}
#endif
