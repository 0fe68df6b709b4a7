// The smallest Qt Core program that does what every dictkit command does
// first: make the application object and print a line. Its start-up is the
// floor the program's commands are measured against.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::puts(qPrintable(QCoreApplication::applicationName()));
    return 0;
}
