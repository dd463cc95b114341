/* Shadow fill: the texel of the shadowing mode (ESM distance, VSM moments, EVSM warped moments). */

uniform sampler2D u_ColorMap;
uniform float u_AlphaThreshold;
uniform vec3 u_LightOrigin;
uniform float u_LightRadius;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture(u_ColorMap, var_TexCoords);
	if (abs(color.a + u_AlphaThreshold) <= 1.0) {
		discard;
		return;
	}

#if defined(LIGHT_DIRECTIONAL)
	/* The window depth of the fragment. */
	float distance = var_Position.z * 0.5 + 0.5;
#else
	float distance = length(var_Position - u_LightOrigin) / u_LightRadius;
#endif

#if defined(ESM)
	outputColor = vec4(distance, 0.0, 0.0, 0.0);
#elif defined(VSM)
	vec2 moments = vec2(distance, distance * distance);
#if defined(VSM_CLAMP)
	moments = moments * 0.5 + 0.5;
#endif
	outputColor = vec4(moments, 0.0, 0.0);
#elif defined(EVSM)
#if defined(r_EVSMPostProcess)
	outputColor = vec4(distance, 0.0, 0.0, 0.0);
#else
	float warped = 2.0 * distance - 1.0;
	float positive = exp(r_EVSMExponents.x * warped);
	float negative = -exp(-r_EVSMExponents.y * warped);
	outputColor = vec4(positive, positive * positive, negative, negative * negative);
#endif
#else
	outputColor = vec4(0.0, 0.0, 0.0, 0.0);
#endif
}
