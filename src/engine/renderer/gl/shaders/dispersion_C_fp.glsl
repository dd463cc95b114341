/* Dispersion: reflection and three refracted rays of a cube map, mixed by fresnel. No program of the set uses it. */

uniform samplerCube u_ColorMap;
uniform vec3 u_ViewOrigin;
uniform vec3 u_EtaRatio;       // refraction index ratio of the red, green and blue rays
uniform float u_FresnelPower;
uniform float u_FresnelScale;
uniform float u_FresnelBias;

IN(smooth) vec3 var_Position;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 incident = normalize(var_Position - u_ViewOrigin);
	vec3 normal = normalize(var_Normal);
	vec4 reflectColor = texture(u_ColorMap, reflect(incident, normal));
	vec4 refractColor;
	refractColor.r = texture(u_ColorMap, refract(incident, normal, u_EtaRatio.r)).r;
	refractColor.g = texture(u_ColorMap, refract(incident, normal, u_EtaRatio.g)).g;
	refractColor.b = texture(u_ColorMap, refract(incident, normal, u_EtaRatio.b)).b;
	refractColor.a = 1.0;
	float fresnel = clamp(u_FresnelBias + pow(1.0 - dot(-incident, normal), u_FresnelPower) * u_FresnelScale, 0.0, 1.0);
	outputColor = mix(refractColor, reflectColor, fresnel);
}
