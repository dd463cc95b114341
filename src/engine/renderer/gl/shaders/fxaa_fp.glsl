/* FXAA: the edge-search anti-aliasing pass over the current frame. */

uniform sampler2D u_ColorMap;

DECLARE_OUTPUT(vec4)

#insert fxaa3_11_fp

void main() {
	outputColor = FxaaPixelShader(gl_FragCoord.xy / r_FBufSize, u_ColorMap, 1.0 / r_FBufSize, 0.75, 0.166, 0.0625);
}
