// quorvel: the hub server and the operator's administration tool.
int main() { return 0; }
