// Message: one system-check entry of a solution's or option's SystemChecks list.
// RepositoryInitParams: where the master node that runs the installer is reached.
#pragma once

#include <string>
#include <vector>

#include "repository/typed_key.h"

template <class D>
class MessageAccess : public KeyAccess<D> {
public:
    // Name of the check (the property Name, not the key's name).
    std::wstring getName() const { return keyacc::readText(this->key(), L"Name"); }
    int setName(const std::wstring& v) { return keyacc::writeText(this->key(), L"Name", v); }
    // Install mode of the entry; 1 when missing (10 stands for every mode).
    int getMode() const { return keyacc::readInt(this->key(), L"Mode", 1); }
    int setMode(int v) { return keyacc::writeInt(this->key(), L"Mode", v); }
    int getValue() const { return keyacc::readInt(this->key(), L"Value", 0); }
    int setValue(int v) { return keyacc::writeInt(this->key(), L"Value", v); }
    int getType() const { return keyacc::readInt(this->key(), L"Type", 0); }
    int setType(int v) { return keyacc::writeInt(this->key(), L"Type", v); }
    std::wstring getParam1() const { return keyacc::readText(this->key(), L"Param1"); }
    int setParam1(const std::wstring& v) { return keyacc::writeText(this->key(), L"Param1", v); }
    std::wstring getParam2() const { return keyacc::readText(this->key(), L"Param2"); }
    int setParam2(const std::wstring& v) { return keyacc::writeText(this->key(), L"Param2", v); }
    std::wstring getParam3() const { return keyacc::readText(this->key(), L"Param3"); }
    int setParam3(const std::wstring& v) { return keyacc::writeText(this->key(), L"Param3", v); }
    // Param1 and Param2, each empty when missing.
    std::vector<std::wstring> getParams() const { return {getParam1(), getParam2()}; }
    // Text of MsgID from the message table, without inserts; empty for no id.
    std::wstring getMsgText() const { return keyacc::messageText(this->key()); }
};

class Message : public TypedKey<Message, kKeyTypeMessage>, public MessageAccess<Message> {
public:
    using TypedKey::TypedKey;
    // The check's Name property; the key's own name is DbKey::getName.
    using MessageAccess::getName;
    using MessageAccess::setName;
};

using MessageView = KeyView<MessageAccess>;
inline MessageView asMessage(DbKey* key) { return MessageView(key); }

template <class D>
class RepositoryInitParamsAccess : public KeyAccess<D> {
public:
    std::wstring getMasterHost() const { return keyacc::readText(this->key(), L"MasterHost"); }
    int setMasterHost(const std::wstring& v) {
        return keyacc::writeText(this->key(), L"MasterHost", v);
    }
    std::wstring getMasterDomain() const { return keyacc::readText(this->key(), L"MasterDomain"); }
    int setMasterDomain(const std::wstring& v) {
        return keyacc::writeText(this->key(), L"MasterDomain", v);
    }
    std::wstring getMasterIP() const { return keyacc::readText(this->key(), L"MasterIP"); }
    int setMasterIP(const std::wstring& v) {
        return keyacc::writeText(this->key(), L"MasterIP", v);
    }
    int getMasterPort() const { return keyacc::readInt(this->key(), L"MasterPort", 0); }
    int setMasterPort(int v) { return keyacc::writeInt(this->key(), L"MasterPort", v); }
};

// Keeps the key tree's clone: a copy is a plain key that still carries KeyType 7.
class RepositoryInitParams : public DbKey, public RepositoryInitParamsAccess<RepositoryInitParams> {
public:
    static constexpr int kKeyType = kKeyTypeRepositoryInitParams;
    RepositoryInitParams();
    explicit RepositoryInitParams(const DbKey& src);
    DbKey& accessKey() const { return const_cast<RepositoryInitParams&>(*this); }
};

using RepositoryInitParamsView = KeyView<RepositoryInitParamsAccess>;
inline RepositoryInitParamsView asRepositoryInitParams(DbKey* key) {
    return RepositoryInitParamsView(key);
}
