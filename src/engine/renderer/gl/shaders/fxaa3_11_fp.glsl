/* Edge anti-aliasing by luma: find the local edge, walk along it to both ends, and move the sample
   towards the nearer end; a sub-pixel term softens single-pixel detail.
   subpix: share of sub-pixel softening (0 off, 1 full); edgeThreshold: local contrast, relative to the
   brightest neighbour, below which nothing is done; edgeThresholdMin: the same floor in absolute luma,
   so dark areas are left alone. */

float FxaaLuma(vec3 rgb) {
	return dot(rgb, vec3(0.299, 0.587, 0.114));
}

float FxaaLumaAt(sampler2D tex, vec2 pos) {
	return FxaaLuma(textureLod(tex, pos, 0.0).rgb);
}

vec4 FxaaPixelShader(vec2 pos, sampler2D tex, vec2 rcpFrame, float subpix, float edgeThreshold, float edgeThresholdMin) {
	vec4 rgbM = textureLod(tex, pos, 0.0);
	float lumaM = FxaaLuma(rgbM.rgb);
	float lumaN = FxaaLumaAt(tex, pos + vec2(0.0, rcpFrame.y));
	float lumaS = FxaaLumaAt(tex, pos - vec2(0.0, rcpFrame.y));
	float lumaE = FxaaLumaAt(tex, pos + vec2(rcpFrame.x, 0.0));
	float lumaW = FxaaLumaAt(tex, pos - vec2(rcpFrame.x, 0.0));
	float lumaMax = max(lumaM, max(max(lumaN, lumaS), max(lumaE, lumaW)));
	float lumaMin = min(lumaM, min(min(lumaN, lumaS), min(lumaE, lumaW)));
	float range = lumaMax - lumaMin;
	if (range < max(edgeThresholdMin, lumaMax * edgeThreshold)) {
		return rgbM;
	}

	float lumaNE = FxaaLumaAt(tex, pos + rcpFrame);
	float lumaSW = FxaaLumaAt(tex, pos - rcpFrame);
	float lumaNW = FxaaLumaAt(tex, pos + vec2(-rcpFrame.x, rcpFrame.y));
	float lumaSE = FxaaLumaAt(tex, pos + vec2(rcpFrame.x, -rcpFrame.y));

	// Sub-pixel softening from the contrast between the pixel and its neighbourhood's average.
	float lumaAverage = (2.0 * (lumaN + lumaS + lumaE + lumaW) + lumaNE + lumaSW + lumaNW + lumaSE) / 12.0;
	float subpixBlend = clamp(abs(lumaAverage - lumaM) / range, 0.0, 1.0);
	subpixBlend = smoothstep(0.0, 1.0, subpixBlend);
	subpixBlend = subpixBlend * subpixBlend * subpix;

	float edgeVert = abs(lumaN + lumaS - 2.0 * lumaM) * 2.0 + abs(lumaNE + lumaSE - 2.0 * lumaE) + abs(lumaNW + lumaSW - 2.0 * lumaW);
	float edgeHorz = abs(lumaE + lumaW - 2.0 * lumaM) * 2.0 + abs(lumaNE + lumaNW - 2.0 * lumaN) + abs(lumaSE + lumaSW - 2.0 * lumaS);
	bool horizontal = edgeHorz >= edgeVert;

	// The side of the edge with the steeper gradient.
	float luma1 = horizontal ? lumaS : lumaW;
	float luma2 = horizontal ? lumaN : lumaE;
	float gradient1 = abs(luma1 - lumaM);
	float gradient2 = abs(luma2 - lumaM);
	float stepLength = horizontal ? rcpFrame.y : rcpFrame.x;
	float lumaSide;
	if (gradient1 >= gradient2) {
		stepLength = -stepLength;
		lumaSide = luma1;
	} else {
		lumaSide = luma2;
	}
	float gradient = max(gradient1, gradient2) * 0.25;
	float lumaLocal = 0.5 * (lumaM + lumaSide);

	vec2 along = horizontal ? vec2(rcpFrame.x, 0.0) : vec2(0.0, rcpFrame.y);
	vec2 edgePos = pos + (horizontal ? vec2(0.0, stepLength * 0.5) : vec2(stepLength * 0.5, 0.0));
	vec2 posN = edgePos - along;
	vec2 posP = edgePos + along;
	float endN = FxaaLumaAt(tex, posN) - lumaLocal;
	float endP = FxaaLumaAt(tex, posP) - lumaLocal;
	bool doneN = abs(endN) >= gradient;
	bool doneP = abs(endP) >= gradient;
	for (int i = 0; i < 12 && !(doneN && doneP); i++) {
		float stride = i < 4 ? 1.0 : 2.0;
		if (!doneN) {
			posN -= along * stride;
			endN = FxaaLumaAt(tex, posN) - lumaLocal;
			doneN = abs(endN) >= gradient;
		}
		if (!doneP) {
			posP += along * stride;
			endP = FxaaLumaAt(tex, posP) - lumaLocal;
			doneP = abs(endP) >= gradient;
		}
	}

	float distN = horizontal ? pos.x - posN.x : pos.y - posN.y;
	float distP = horizontal ? posP.x - pos.x : posP.y - pos.y;
	bool nearerN = distN < distP;
	float spanLength = distN + distP;
	float endLuma = nearerN ? endN : endP;
	// Only move when the nearer end's luma lies across the edge from this pixel.
	bool goodSpan = (endLuma < 0.0) != (lumaM - lumaLocal < 0.0);
	float pixelOffset = goodSpan ? 0.5 - min(distN, distP) / spanLength : 0.0;
	pixelOffset = max(pixelOffset, subpixBlend);

	vec2 finalPos = pos + (horizontal ? vec2(0.0, pixelOffset * stepLength) : vec2(pixelOffset * stepLength, 0.0));
	return vec4(textureLod(tex, finalPos, 0.0).rgb, rgbM.a);
}
