// The application's name, which the library's status line shows; the fuzz targets have no application.
extern const char door_name[] = "fuzz target";
