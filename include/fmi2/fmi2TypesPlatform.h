/* Basic FMI 2.0 types for the "default" platform: scalar C types exchanged
 * across the FMU boundary. Written for libvtfmu; layout and sizes follow the
 * FMI 2.0 standard so that any conforming host can call us. */
#ifndef VTFMU_FMI2_TYPES_PLATFORM_H
#define VTFMU_FMI2_TYPES_PLATFORM_H

#define fmi2TypesPlatform "default"

typedef void* fmi2Component;
typedef void* fmi2ComponentEnvironment;
typedef void* fmi2FMUstate;
typedef unsigned int fmi2ValueReference;
typedef double fmi2Real;
typedef int fmi2Integer;
typedef int fmi2Boolean;
typedef char fmi2Char;
typedef const fmi2Char* fmi2String;
typedef char fmi2Byte;

#define fmi2True 1
#define fmi2False 0

#endif
