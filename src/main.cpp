// quillon: puts the device on a WiFi network (start-up lives in app code).
int main() { return 0; }
