// The directory separator of the file paths that the plug-in builds.
#ifndef PLATFORM_PATH_SEP_H_
#define PLATFORM_PATH_SEP_H_

#if defined(_WIN32)
#define OV_PATH_SEP '\\'
#define OV_PATH_SEP_STR "\\"
#else
#define OV_PATH_SEP '/'
#define OV_PATH_SEP_STR "/"
#endif

#endif  // PLATFORM_PATH_SEP_H_
