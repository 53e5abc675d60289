// The application's name, which the library's status line shows; these tests have no application.
extern const char door_name[] = "serial tests";
