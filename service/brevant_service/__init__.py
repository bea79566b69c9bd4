"""Reference storage service for Brevant: web protocol, FTP storage, outbox,
update files and a small helpdesk, all on 127.0.0.1."""
