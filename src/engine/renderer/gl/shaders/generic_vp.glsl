/* Generic: one texture times the vertex colour, for models, effects and (GENERIC_2D) 2D drawing. */

uniform mat4 u_TextureMatrix;
#if defined(USE_TCGEN_ENVIRONMENT)
uniform vec3 u_ViewOrigin;
#endif
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
uniform float u_Time;
#if defined(USE_DEPTH_FADE)
uniform float u_DepthScale;
OUT(smooth) vec2 var_FadeDepth;
#endif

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
	SurfaceVertex(position, LB, color, texCoord, lmCoord, u_ColorModulate, u_Color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;

#if defined(USE_TCGEN_ENVIRONMENT)
	vec3 worldPosition = mat3(u_ModelMatrix) * position.xyz;
	vec3 worldNormal = mat3(u_ModelMatrix) * LB.normal;
	vec3 viewer = normalize(u_ViewOrigin - worldPosition);
	vec3 reflected = 2.0 * dot(worldNormal, viewer) * worldNormal - viewer;
	var_TexCoords = 0.5 + vec2(0.5, -0.5) * reflected.yz;
#elif defined(USE_TCGEN_LIGHTMAP)
	var_TexCoords = (u_TextureMatrix * vec4(lmCoord, 0.0, 1.0)).xy;
#else
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
#endif

#if defined(USE_DEPTH_FADE)
	vec4 fadePosition = u_ModelViewProjectionMatrix * (position - u_DepthScale * vec4(LB.normal, 0.0));
	var_FadeDepth = fadePosition.zw;
#endif
	var_Color = color;
}
