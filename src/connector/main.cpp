// quorvel-connector: carries a member BBS's RLogin door launches to the hub over SSH.
int main() { return 0; }
